#pragma once
// Where the interface's files are and where it starts.
#include <string>
#include <vector>

// The interface folder for a program folder: the first existing directory of
// ui, ../ui, ../../ui and ../../../ui below it, in canonical form; when none
// exists, programDir + "/ui" as it is (the window then logs and says so,
// and the page fails to load inside the web view).
std::string FindUiFolder(const std::string& programDir);

// The places FindUiFolder looks, in its order, as written (not resolved).
std::vector<std::string> UiFolderCandidates(const std::string& programDir);
// What the user is told when none of them exists: the places, one a line.
std::string MissingUiFolderText(const std::string& programDir);

// "kvs://ui.local/main.html": the interface's entry page.
std::string UiEntryAddress();
