"""The one exception the module raises."""


class KelvaneError(Exception):
    """A file that could not be read, decoded or written.

    ``status`` is the number the kelvane program prints as "false No.<n>"
    for the same file, ``stage`` where it failed ("open", "walk", "size",
    "layout", "too_large", "decode", "write", or "name" and "path" for the
    name itself), ``format`` the format it was read as ("nef", "pef",
    "crw"), ``path`` the file's path (None for bytes), ``text`` a short text.
    """

    def __init__(self, text, status=None, path=None, format=None, stage=None):
        super().__init__(text)
        self.text = text
        self.status = status
        self.path = path
        self.format = format
        self.stage = stage

    def __str__(self):
        where = f" ({self.path})" if self.path else ""
        return f"false No.{self.status}: {self.text}{where}"

    def __reduce__(self):
        return (type(self), (self.text, self.status, self.path, self.format, self.stage))


class KelvaneOpenError(KelvaneError, OSError):
    """A KelvaneError for an input that cannot be opened: an OSError too."""


# Pickled by the names users see (a Dask worker's error reaches its client).
KelvaneError.__module__ = "kelvane"
KelvaneOpenError.__module__ = "kelvane"
