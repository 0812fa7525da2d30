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

    def __reduce__(self):
        # Exception pickles its args, here the joined text, which __init__
        # would take for a list of one-character messages: rebuild from the
        # parts instead, so the error crosses a process (Dask,
        # multiprocessing) whole.
        return (type(self), (self.messages, self.path, self.stage), self.__dict__)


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


def check_title(title: str) -> str:
    """A title names files inside one folder, as qsf-batch's --title: not
    empty, and no folder in it."""
    if not isinstance(title, str):
        raise TypeError(f"title must be a text, not {type(title).__name__}")
    if title == "":
        raise ValueError("title must not be empty: it names the result files")
    separators = "/\\" if os.sep == "\\" or os.altsep else "/"
    if any(c in title for c in separators):
        raise ValueError(f"title names files in the output folder and takes no folder: {title!r}")
    return title


def file_identity(path: PathLike) -> tuple:
    """What makes two paths one file, as the system says: device and inode
    after symlinks; for a path that does not exist yet, the resolved
    folder's identity and the final name."""
    p = fs_text(path)
    try:
        st = os.stat(p)
        return ("file", st.st_dev, st.st_ino)
    except OSError:
        pass
    real = os.path.realpath(p)
    folder, name = os.path.split(real)
    try:
        st = os.stat(folder)
        return ("new", st.st_dev, st.st_ino, name)
    except OSError:
        return ("path", real)


def refuse_same_files(targets: "Iterable[tuple[str, PathLike]]",
                      sources: "dict[str, Optional[PathLike]]") -> None:
    """Raises ValueError, naming both, when a file to write is one of the
    files read in the same call or another file to write."""
    seen: "dict[tuple, str]" = {}
    for what, path in sources.items():
        if path is not None:
            seen.setdefault(file_identity(path), f"{what} {fs_text(path)}")
    for what, path in targets:
        key = file_identity(path)
        if key in seen:
            raise ValueError(f"{what} {fs_text(path)} is the same file as {seen[key]}: "
                             "nothing was written")
        seen[key] = f"{what} {fs_text(path)}"
