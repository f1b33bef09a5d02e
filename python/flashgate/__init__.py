# SPDX-License-Identifier: Apache-2.0
"""Flashgate for test stations: re-flash, verify, reset and ask KT84LINK devices over UDP.

The same station run as the ``flashgate`` command line, called as a library::

    import flashgate
    result = flashgate.program("fw.hex", device="192.0.2.50", unit="SN-0042")
    assert result.outcome == "verified", result.reason

Every option of the command line is a keyword argument, with underscores (``--history-url`` is
``history_url``). A device's outcome, a failure or ``busy`` too, is a :class:`Result`, whose
:meth:`Result.as_dict` holds the command line's JSON result fields. A request that cannot run
(a file that is not there, an address that is no address) raises a subclass of :class:`Error`,
with the words the command line prints, and nothing is sent. Events (``start``, ``log``,
``phase``, ``progress``, ``error``, ``result``; ``summary`` for many devices) reach ``on_event``
as dicts on the calling thread; other threads run while a run waits. Ctrl-C stops the run as the
command line's does and raises :class:`Interrupted`, which carries every device's result.
"""

# The annotations are read by type checkers (and help()), never evaluated: typing is not
# imported, which would double the time an import of flashgate takes.
from __future__ import annotations

from . import _flashgate

__all__ = [
    "program", "verify", "reset", "info", "inspect", "Result", "Error", "FileError", "UsageError",
    "ReleaseError", "HistoryError", "LineHistoryError", "InternalError", "Interrupted", "__version__",
]

__version__: str = _flashgate.__version__


class Error(Exception):
    """A request that could not run: nothing was sent to any device. ``kind`` names which."""

    kind = "internal"

    def __init__(self, detail: str):
        super().__init__(detail)
        self.detail = detail


class FileError(Error):
    """The firmware file: missing, unreadable, or not a valid Intel HEX file."""

    kind = "file"


class UsageError(Error):
    """The request: an address, a list of devices, an option's value."""

    kind = "usage"


class ReleaseError(Error):
    """A release file this station refuses, or a trust key that cannot be read."""

    kind = "release"


class HistoryError(Error):
    """The station's history, where every unit must be recorded (``require_history``)."""

    kind = "history"


class LineHistoryError(Error):
    """The line's history: its address cannot be used (it carries a password, libpq is missing)."""

    kind = "line_history"


class InternalError(Error):
    """This computer: descriptors, memory, a thread."""

    kind = "internal"


_ERRORS = {cls.kind: cls for cls in (FileError, UsageError, ReleaseError, HistoryError, LineHistoryError, InternalError)}


class Result:
    """How one device's run ended, with the command line's JSON result fields.

    The common fields are attributes (``outcome``, ``exit_code``, ``device``, ``unit``,
    ``reason``, ``crc``, ``device_crc``); :meth:`as_dict` gives them all. ``ok`` is true for the
    outcomes that are a success (``verified``, ``up_to_date``, ``reset_sent``, ``connected``,
    ``valid``).
    """

    __slots__ = ("_fields",)

    def __init__(self, fields: Dict[str, Any]):
        self._fields = dict(fields)

    def as_dict(self) -> Dict[str, Any]:
        """Every field, as the command line's ``--json`` result gives it."""
        return dict(self._fields)

    def __getattr__(self, name: str) -> Any:
        try:
            return self._fields[name]
        except KeyError:
            if name in ("unit", "reason", "crc", "device_crc", "version", "file", "unit_data", "unit_crc"):
                return None
            raise AttributeError(name) from None

    @property
    def ok(self) -> bool:
        return self._fields.get("exit_code") == 0

    def __repr__(self) -> str:
        return "Result(device={!r}, outcome={!r})".format(self._fields.get("device"), self._fields.get("outcome"))


class Interrupted(KeyboardInterrupt):
    """Ctrl-C stopped the run: every unit under way ended interrupted (and was recorded so), the
    units' locks were let go. ``results`` holds every device's result, in list order."""

    def __init__(self, results: List[Result]):
        super().__init__("interrupted")
        self.results = results


def _options(**given: Any) -> Dict[str, Any]:
    return {name: value for name, value in given.items() if value is not None}


def _run(command: str, path: Optional[str], device: Optional[str], devices: Optional[Sequence[str]],
         on_event: Optional[EventCallback], options: Dict[str, Any]) -> Union[Result, List[Result]]:
    if device is not None and devices is not None:
        raise UsageError("give device or devices, not both")
    many = devices is not None or options.get("devices_file") is not None
    if devices is not None:
        # Each an address, or an address and its unit's serial: the --devices list's lines.
        lines = []
        for entry in devices:
            lines.append(" ".join(entry) if isinstance(entry, (tuple, list)) else str(entry))
        options["devices_list"] = "\n".join(lines) + "\n"
        if not lines:
            raise UsageError("devices: the list is empty")
    if device is not None:
        options["device"] = device
    if path is not None:
        options["path"] = path
    outcome = _flashgate.run(command, options, on_event)
    error = outcome.get("error")
    if error is not None:
        raise _ERRORS.get(error["kind"], InternalError)(error["detail"])
    results = [Result(fields) for fields in outcome["results"]]
    if outcome["interrupted"]:
        raise Interrupted(results)
    return results if many else results[0]


def program(path: str, device: Optional[str] = None, *, devices: Optional[Sequence[str]] = None,
            devices_file: Optional[str] = None, unit: Optional[str] = None,
            on_event: Optional[EventCallback] = None, history: Optional[str] = None,
            history_url: Optional[str] = None, no_history: bool = False, require_history: bool = False,
            trust: Union[str, Sequence[str], None] = None, product: Optional[str] = None,
            hardware: Optional[str] = None, allow_downgrade: bool = False, skip_if_same: bool = False,
            verify_blocks: bool = False, unit_data: Optional[str] = None, rewrite_unit_data: bool = False,
            retries: Optional[int] = None, boot_wait: Optional[float] = None,
            reply_lifetime: Optional[float] = None, fixed_reboot_phase: bool = False,
            jobs: Optional[int] = None) -> Union[Result, List[Result]]:
    """Re-flash the device at ``device`` with the Intel HEX file (or release file) at ``path``,
    and verify it: ``Result.outcome`` is ``"verified"`` only when the device's own CRC of what it
    holds matched the file's.

    ``devices`` (addresses, or ``(address, serial)`` pairs) or ``devices_file`` (the
    ``--devices`` list format) run many, and return one result per device, in order. ``unit`` is the one device's identity (a scanned serial) for the history.
    ``history``/``history_url``/``no_history``/``require_history`` are the command line's
    ``--history`` options; ``trust``/``product``/``hardware`` its release policy (each else from
    its environment variable); ``allow_downgrade`` programs a release lower than the unit got
    (refused otherwise); ``skip_if_same`` asks the device first; ``verify_blocks`` asks for each
    block's CRC too; ``unit_data`` is a unit-data description (each unit's own MAC, number or
    serial, from the station's pools; every device needs a unit), and ``rewrite_unit_data``
    writes over other unit data a device holds instead of refusing it; ``retries``, ``boot_wait``, ``reply_lifetime``, ``fixed_reboot_phase`` and
    ``jobs`` are the command line's timing and ``--jobs``.
    """
    return _run("program", path, device, devices, on_event, _options(
        devices_file=devices_file, unit=unit, history=history, history_url=history_url, no_history=no_history,
        require_history=require_history, trust=trust, product=product, hardware=hardware,
        allow_downgrade=allow_downgrade, skip_if_same=skip_if_same, verify_blocks=verify_blocks, unit_data=unit_data,
        rewrite_unit_data=rewrite_unit_data, retries=retries, boot_wait=boot_wait, reply_lifetime=reply_lifetime,
        fixed_reboot_phase=fixed_reboot_phase, jobs=jobs))


def verify(path: str, device: Optional[str] = None, *, devices: Optional[Sequence[str]] = None,
           devices_file: Optional[str] = None, unit: Optional[str] = None,
           on_event: Optional[EventCallback] = None, history: Optional[str] = None,
           history_url: Optional[str] = None, no_history: bool = False, require_history: bool = False,
           trust: Union[str, Sequence[str], None] = None, product: Optional[str] = None,
           hardware: Optional[str] = None, unit_data: Optional[str] = None, retries: Optional[int] = None,
           boot_wait: Optional[float] = None, reply_lifetime: Optional[float] = None,
           jobs: Optional[int] = None) -> Union[Result, List[Result]]:
    """Ask the device whether it holds the file at ``path`` (the whole range, then each block);
    nothing is erased or written, and its application is started. ``Result.outcome`` is
    ``"verified"``, ``"partly_verified"`` (boot flash cannot be checked) or
    ``"verification_failed"``. The keywords are :func:`program`'s."""
    return _run("verify", path, device, devices, on_event, _options(
        devices_file=devices_file, unit=unit, history=history, history_url=history_url, no_history=no_history,
        require_history=require_history, trust=trust, product=product, hardware=hardware, unit_data=unit_data,
        retries=retries, boot_wait=boot_wait, reply_lifetime=reply_lifetime, jobs=jobs))


def reset(device: Optional[str] = None, *, devices: Optional[Sequence[str]] = None,
          devices_file: Optional[str] = None, unit: Optional[str] = None,
          on_event: Optional[EventCallback] = None, history: Optional[str] = None,
          history_url: Optional[str] = None, no_history: bool = False, require_history: bool = False,
          jobs: Optional[int] = None) -> Union[Result, List[Result]]:
    """Send the device's application one reboot request (``"reset_sent"``)."""
    return _run("reset", None, device, devices, on_event, _options(
        devices_file=devices_file, unit=unit, history=history, history_url=history_url, no_history=no_history,
        require_history=require_history, jobs=jobs))


def info(device: Optional[str] = None, *, devices: Optional[Sequence[str]] = None,
         devices_file: Optional[str] = None, on_event: Optional[EventCallback] = None,
         boot_wait: Optional[float] = None, jobs: Optional[int] = None) -> Union[Result, List[Result]]:
    """Ask a running boot loader for its version (``"connected"``, with ``version``); a unit that
    runs its application answers nothing (``"no_response"``)."""
    return _run("info", None, device, devices, on_event, _options(devices_file=devices_file, boot_wait=boot_wait,
                                                                   jobs=jobs))


def inspect(path: str, *, trust: Union[str, Sequence[str], None] = None, product: Optional[str] = None,
            hardware: Optional[str] = None) -> Dict[str, Any]:
    """Check the firmware file at ``path`` as ``flashgate inspect --json`` does: its records,
    ``start``, ``length`` and ``crc`` of the range the device will be asked to verify, and the
    bytes it cannot check. Raises :class:`FileError` (or :class:`ReleaseError`) for a file that
    would be refused."""
    outcome = _flashgate.inspect(path, _options(trust=trust, product=product, hardware=hardware))
    error = outcome.get("error")
    if error is not None:
        raise _ERRORS.get(error["kind"], InternalError)(error["detail"])
    return outcome["result"]
