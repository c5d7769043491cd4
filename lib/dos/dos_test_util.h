// Fixtures of the DOS layer's tests. The temporary directory
// (boardgen::TempBoard), whole-file reads and writes and local times come
// from the board builder, and the scoped environment variable
// (testsupport::ScopedEnv) from the test support library, as in every
// other test folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "boardgen.h"
#include "testsupport.h"

using boardgen::local_time;
using boardgen::read_file;
using boardgen::write_file;
