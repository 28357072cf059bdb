"""Sentences more than one host tool prints, kept in one place so that they read the same everywhere."""

# The module's report calls most stops "Table Limit", a name a player reads
# as harmless; the tools that show its outcomes say once what it covers.
def table_limit_meaning(which):
    """The sentence, pointing to where the tool says which stop it was."""
    return ('"Table Limit" here means the run stopped before a bet that could pass the loss allowance, '
            f"or at the table maximum, or when the table closed ({which}); below the start it is a loss.")


TABLE_LIMIT_MEANING = table_limit_meaning("the stop reasons say which")


def count(n, singular, plural=None):
    """`n` and the noun, singular for exactly 1: "1 spin", "2 spins", "0 runs"."""
    return f"{n} {singular if n == 1 else plural or singular + 's'}"
