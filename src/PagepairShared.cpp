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

bool LineHasText(std::string& line) {
    for (char& c : line) {
        if (c == '\t')
            c = ' ';
        else if (c != ' ')
            return true;
    }
    return false;
}
