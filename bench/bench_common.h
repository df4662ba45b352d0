// What the benchmarks share: a record file's field list as an SQLite table
// (column c<n> holds field n, one index per key field), rows bound from and
// read into the field variables, and the small helpers of their command lines
// and tables.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/field.h"

namespace bench {

// The SQLite column type of a field type letter.
const char* column_type(char type);
// "CREATE TABLE table(c1 TEXT, c2 BLOB, ...)" with a column per field of `list`.
std::string create_table_sql(const std::string& table, const eng::FieldDesc* list);
// "INSERT INTO table VALUES(?, ...)" with a parameter per field.
std::string insert_sql(const std::string& table, const eng::FieldDesc* list);
// A CREATE INDEX per key field ("table_k<key>", UNIQUE for a unique key).
std::vector<std::string> index_sql(const std::string& table, const eng::FieldDesc* list);

// Binds the field variables of `list` to parameters 1, 2, ... of `st`.
void bind_row(sqlite3_stmt* st, const eng::FieldDesc* list);
// Copies one result row, from column `first` on, into the field variables, as
// the engine's read would: a B field with a capacity takes the blob's length.
void read_row(sqlite3_stmt* st, eng::FieldDesc* list, int first);
// The B fields' lengths follow the last record the engine read; puts them back before an add.
void reset_byte_lengths(eng::FieldDesc* list);

double median(std::vector<double> v);
// A whole decimal number in lo..hi.
bool parse_count(const char* s, long lo, long hi, int* out);

}  // namespace bench
