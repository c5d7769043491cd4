// The walk of the old data file that the survey (survey.cpp) makes twice:
// once to count each group's records, once to place them. Both walks keep
// the same records, so the counts of the first fit the second exactly.
#pragma once

#include <cstdint>

#include "filedb.h"

// Deleted records are noted in a group of their own, beside the area numbers.
constexpr uint32_t SURVEY_DELETED_GROUP = 0x10000;

// Called for every record the walk keeps, in file order.
using SurveyNote = void (*)(int32_t position, uint32_t group);

// Walks filesbbs_fh from 0 to old_dat_end with what the board knows of
// its areas (SYSFILE.DAT's, and the old area index's `count` entries) and
// notes every record it keeps. With `report` it prints each damage, counts
// in reindex_stats.not_kept what could not be kept and, with /v, finds the
// name of each file among them (lost_files).
void walk_old_data(SurveyNote note, const numb_idx *old_areas, int count, bool report);
