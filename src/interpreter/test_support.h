// The old name of the test support for walker_test.cc, which still reaches it this
// way; the support itself is in tests/support/. Goes once that test uses it directly.
#pragma once

#include "support/dates.h"
#include "support/files.h"
#include "support/fixtures/lacking.h"
#include "support/lines.h"
#include "support/processes.h"

namespace quoplem::interpreter::testing {

using test_support::make_file;
using test_support::make_folder;
using test_support::names_in;
using test_support::read_file;
using test_support::run_cmd;
using test_support::run_cmd_with;
using test_support::RunResult;
using test_support::set_time;
using test_support::split_cr_lf;
using test_support::TempDir;
using test_support::under_ci;
using test_support::utc;
using test_support::write_file;

}  // namespace quoplem::interpreter::testing
