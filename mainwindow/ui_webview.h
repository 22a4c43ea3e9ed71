#pragma once
// Where the interface's files are and where it starts.
#include <string>

// The interface folder for a program folder: the first existing directory of
// ui, ../ui, ../../ui and ../../../ui below it, in canonical form; when none
// exists, programDir + "/ui" as it is (the page then fails to load inside
// the web view).
std::string FindUiFolder(const std::string& programDir);

// "kvs://ui.local/main.html": the interface's entry page.
std::string UiEntryAddress();
