#pragma once
// The CUPS wrapper of cups/ as the printers and the jobs name it (CupsQueues::, std::string):
// destinations and their states, media and supported options, and the jobs.
#include "cups/Capabilities.h"
#include "cups/Destinations.h"
#include "cups/Jobs.h"
