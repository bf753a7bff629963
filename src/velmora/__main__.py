"""``python -m velmora``: the same as the ``velmora`` command."""

from velmora.cli.main import run

if __name__ == "__main__":
    run()
