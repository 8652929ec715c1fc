/* The public header must compile as plain C with the same layout checks. */
#include "velka.h"

int velka_c_header_folder_size(void) { return (int)sizeof(FolderInfo); }
