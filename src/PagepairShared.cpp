#include "Pagepairu.h"

std::string CurrentFile;
int LinesPerPage = 0;
bool Unattended = false;
int PageCounter = 1;
SheetSlotArray SheetLines;

void ResetSharedState() {
    CurrentFile.clear();
    LinesPerPage = 0;
    Unattended = false;
    PageCounter = 1;
    for (auto& slot : SheetLines)
        slot.clear();
}

bool LineHasText(const std::string& line) {
    // The line is kept as it is: its tabs print as tabs, so its indentation shows.
    return line.find_first_not_of(" \t") != std::string::npos;
}
