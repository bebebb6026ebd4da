#pragma once
// Decoded sound of a recording and the picture side of Auto-Sync: the luma scan, the automatic flashing
// area and the flash search.
#include "AudioLoad.h"
#include "FlashArea.h"
#include "FlashSearch.h"
#include "LumaScan.h"
