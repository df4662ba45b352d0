// Reading converted files back with the current field lists and saying what
// differs from the records the old data set held.
#pragma once

#include <string>
#include <vector>

#include "engine/field.h"
#include "old_set.h"

namespace verify {

// Each reads record file `name` on key 1 with the current list and checks
// that it holds exactly records first .. first + count - 1 of the old data
// set with the added fields as a conversion sets them. Answers the
// differences, one line each (empty when none); a file that does not open is
// one difference.
std::vector<std::string> inventory(const std::string& name, int count, int first = 0);
std::vector<std::string> suppliers(const std::string& name, int count, int first = 0);
std::vector<std::string> journal(const std::string& name, int count, int first = 0);
std::vector<std::string> tenders(const std::string& name, int count, int first = 0);

// Number of records of a record file (-1 when it does not open).
int record_count(const std::string& name, const eng::KeyDesc* keys = nullptr);
// rf::check_file's problems with the layout (nullptr: structure only).
std::vector<std::string> check(const std::string& name, const char* layout);

// Everything a whole conversion of the data set oldset::write_data_set(s)
// wrote must leave, from the current directory: the version stamped, every
// record of every converted file (main files, order lines, archives) with
// its added fields, and each of those files checking clean.
std::vector<std::string> data_set(const oldset::Sizes& s);

// A file's bytes.
std::string bytes(const std::string& name);

}  // namespace verify
