#pragma once

class CPackFile;

// The pack the running program works on: opened once by start-up and closed, its table saved,
// when the process ends. Null until start-up has opened it, and for good when it did not.
CPackFile* ProcessPack();

// Opens the default pack on the first call, with the settings as the configuration holds them
// then (see ReadPackSettings: call it before the pack's own ini entries join the chain); later
// calls return the same object.
CPackFile* OpenProcessPack();
