// The walk of the old data file that the survey (survey.cpp) makes twice:
// once to count each group's records, once to place them. Both walks keep
// the same records, so the counts of the first fit the second exactly.
#pragma once

#include <cstdint>

// Deleted records are noted in a group of their own, beside the area numbers.
constexpr uint32_t SURVEY_DELETED_GROUP = 0x10000;

// Called for every record the walk keeps, in file order.
using SurveyNote = void (*)(int32_t position, uint32_t group);

// Walks filesbbs_fh from 0 to old_dat_end and notes every record it keeps.
// With `report` it prints each trouble spot and counts in
// reindex_stats.not_kept what could not be kept, estimating the records of
// a dropped stretch with `mean_size`. Returns the mean size of the records
// it kept (AFILE_SIZE when it kept none).
int32_t walk_old_data(SurveyNote note, bool report, int32_t mean_size);
