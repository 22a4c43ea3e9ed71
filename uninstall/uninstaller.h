#pragma once
// Removes a per-user installation. Returns the process exit code.
int RunUninstaller(int argc, char** argv);
