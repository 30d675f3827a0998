// Loading and writing back the host BBS records.
//
// The readers and writers of the node's files come with the records work; until then no
// host BBS file is read, both loaded flags stay false and the door runs local.
#include "kit/core/host_records.h"

#include "kit/core/door_state.h"

// Leaves DoorInfoLoaded false: no door-info file is read yet.
void LoadDoorInfo() {}

// Leaves BbsConfigLoaded false: no configuration file is read yet.
void LoadBbsConfig() {}

// Nothing is written: without the readers no record is ever loaded from a file.
void SaveHostRecords() {}
