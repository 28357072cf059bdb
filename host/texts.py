"""Sentences more than one host tool prints, kept in one place so that they read the same everywhere."""

# The module's report calls most stops "Table Limit", a name a player reads
# as harmless; the tools that show its outcomes say once what it covers.
TABLE_LIMIT_MEANING = (
    '"Table Limit" here means the run stopped before a bet that could pass the loss allowance, '
    "or at the table maximum, or when the table closed (the stop reasons say which); "
    "below the start it is a loss.")
