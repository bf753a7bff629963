"""Offline stand-in for the DEGIRO client library: the import paths and operations velmora uses."""
