"""The package's exception and its helpers for paths."""

from __future__ import annotations

import os
from typing import Iterable, Optional, Union

PathLike = Union[str, "os.PathLike[str]", bytes]


class QsfError(Exception):
    """A reader, writer or check of a run failed.

    The message is the text the program itself shows (``qsf-batch`` prints the
    same lines), followed by the file it concerns where there is one.

    Attributes:
        messages: the program's own texts, in the order it shows them.
        path: the file or folder concerned, or None.
        stage: what failed: "check", "read" or "write", or None.
    """

    def __init__(self, messages: Iterable[str], path: Optional[str] = None,
                 stage: Optional[str] = None) -> None:
        # A box text may end in a line end of its own.
        self.messages = [m.rstrip("\n") for m in messages]
        self.path = path
        self.stage = stage
        text = "\n".join(self.messages)
        if path is not None:
            text += f" ({path})"
        super().__init__(text)


class QsfWarning(UserWarning):
    """Something in the files that a run takes as it is but that is likely a
    mistake (the warnings qsf-batch prints before a run)."""


def fs_bytes(path: PathLike) -> bytes:
    """The bytes of a path as the operating system takes them."""
    return os.fsencode(os.fspath(path))


def fs_text(path: PathLike) -> str:
    return os.fsdecode(os.fspath(path))


def text_of(raw: bytes) -> str:
    """Bytes of a file (labels, paths) as text, every byte kept: UTF-8, and
    each byte that is not UTF-8 as a lone surrogate, as os.fsdecode does."""
    return raw.decode("utf-8", "surrogateescape")


def bytes_of(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")
