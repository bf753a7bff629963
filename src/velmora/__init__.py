"""Read DEGIRO stock holdings from Python through native extension modules.

Importing the package itself loads none of its extension modules; import the
one you need, usually ``velmora.selector``.
"""

__version__ = "0.1.0"
