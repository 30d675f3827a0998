// The sysop's type-file prompt (Alt-T): a file name read on the bar rows, then the file
// shown to the caller with "More" prompts.
#pragma once

void TypeFilePrompt();
