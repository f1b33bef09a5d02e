# SPDX-License-Identifier: Apache-2.0
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

__version__: str

EventCallback = Callable[[Dict[str, Any]], None]
DeviceEntry = Union[str, Tuple[str, str]]

class Error(Exception):
    kind: str
    detail: str
    def __init__(self, detail: str) -> None: ...

class FileError(Error): ...
class UsageError(Error): ...
class ReleaseError(Error): ...
class HistoryError(Error): ...
class LineHistoryError(Error): ...
class InternalError(Error): ...

class Result:
    outcome: str
    exit_code: int
    device: str
    command: str
    elapsed_s: float
    unit: Optional[str]
    reason: Optional[str]
    crc: Optional[str]
    device_crc: Optional[str]
    version: Optional[str]
    file: Optional[str]
    unit_data: Optional[Dict[str, Any]]
    unit_crc: Optional[str]
    def __init__(self, fields: Dict[str, Any]) -> None: ...
    def as_dict(self) -> Dict[str, Any]: ...
    @property
    def ok(self) -> bool: ...
    def __getattr__(self, name: str) -> Any: ...

class Interrupted(KeyboardInterrupt):
    results: List[Result]
    def __init__(self, results: List[Result]) -> None: ...

def program(path: str, device: Optional[str] = ..., *, devices: Optional[Sequence[DeviceEntry]] = ...,
            devices_file: Optional[str] = ..., unit: Optional[str] = ..., on_event: Optional[EventCallback] = ...,
            history: Optional[str] = ..., history_url: Optional[str] = ..., no_history: bool = ...,
            require_history: bool = ..., trust: Union[str, Sequence[str], None] = ..., product: Optional[str] = ...,
            hardware: Optional[str] = ..., allow_downgrade: bool = ..., skip_if_same: bool = ...,
            verify_blocks: bool = ..., unit_data: Optional[str] = ..., rewrite_unit_data: bool = ...,
            retries: Optional[int] = ..., boot_wait: Optional[float] = ...,
            reply_lifetime: Optional[float] = ..., fixed_reboot_phase: bool = ...,
            jobs: Optional[int] = ...) -> Union[Result, List[Result]]: ...
def verify(path: str, device: Optional[str] = ..., *, devices: Optional[Sequence[DeviceEntry]] = ...,
           devices_file: Optional[str] = ..., unit: Optional[str] = ..., on_event: Optional[EventCallback] = ...,
           history: Optional[str] = ..., history_url: Optional[str] = ..., no_history: bool = ...,
           require_history: bool = ..., trust: Union[str, Sequence[str], None] = ..., product: Optional[str] = ...,
           hardware: Optional[str] = ..., unit_data: Optional[str] = ..., retries: Optional[int] = ...,
           boot_wait: Optional[float] = ..., reply_lifetime: Optional[float] = ...,
           jobs: Optional[int] = ...) -> Union[Result, List[Result]]: ...
def reset(device: Optional[str] = ..., *, devices: Optional[Sequence[DeviceEntry]] = ...,
          devices_file: Optional[str] = ..., unit: Optional[str] = ..., on_event: Optional[EventCallback] = ...,
          history: Optional[str] = ..., history_url: Optional[str] = ..., no_history: bool = ...,
          require_history: bool = ..., jobs: Optional[int] = ...) -> Union[Result, List[Result]]: ...
def info(device: Optional[str] = ..., *, devices: Optional[Sequence[DeviceEntry]] = ...,
         devices_file: Optional[str] = ..., on_event: Optional[EventCallback] = ..., boot_wait: Optional[float] = ...,
         jobs: Optional[int] = ...) -> Union[Result, List[Result]]: ...
def inspect(path: str, *, trust: Union[str, Sequence[str], None] = ..., product: Optional[str] = ...,
            hardware: Optional[str] = ...) -> Dict[str, Any]: ...
