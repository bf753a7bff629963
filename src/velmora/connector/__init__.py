"""velmora's own layer over the current DEGIRO client library (degiro-connector 3.0.36 and later).

Releases from 3.0.13 on no longer have the protobuf messages and the conversion that
``velmora.dutchlink`` was written against. This package offers the same names with the
same replies, built on what the current release offers, and signs in the way DEGIRO
asks today: a code of an authenticator app, or an approval in the DEGIRO app.

- ``api``: ``API``, the object ``velmora.dutchlink`` binds as ``DegiroAPI``.
- ``models``: ``Credentials``, ``ProductsInfo`` and ``Update``.
- ``pb_handler``: ``message_to_dict``, which gives a portfolio reply the old rows.
- ``sign_in``: the sign-in with its waits; ``errors``: what a refused sign-in or request raises.
- ``transport``: HTTP sessions with one deadline for the whole of every request.
- ``redaction``: the library's log, under ``velmora.degiro``; the names DEGIRO gives its secrets and the
  library's loggers, added to ``velmora.log_redaction``.
- ``first_session``: what ``velmora.dutchlink`` does with the first session of a
  sign-in without an account number, under every release.

``errors``, ``pb_handler``, ``redaction`` and ``first_session`` can be imported without the client library.
"""


def in_use() -> bool:
    """Whether ``velmora.dutchlink`` goes through this layer, that is, the installed release is a current one.

    Read from the name of the module that defines its API class, so that the
    question can be asked under an old release too, where ``api`` cannot be imported.
    """
    from velmora import dutchlink

    return getattr(dutchlink.DegiroAPI, "__module__", None) == f"{__name__}.api"
