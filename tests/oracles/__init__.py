"""Plain-Python transcriptions of the modules' callables, used as test oracles.

They are not product code: each one restates, line by line, what a callable
must do, so that the differential tests can run both on the same inputs.
"""
