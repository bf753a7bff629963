"""Plain-Python twins of the native ``velmora`` modules.

Each module here transcribes its native counterpart statement by statement, so
the behaviour tests can run against both and the benchmarks have a baseline.
"""
