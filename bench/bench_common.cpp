/*
 * Turns an engine field list, ended by an entry of type 'E', into SQLite table, insert and index
 * text, and moves one row between the field variables and a statement. Field i is always column
 * c<i+1>, so the SQL built here and the bind and read of a row must use the same list. median and
 * parse_count serve the command lines and result tables.
 */
#include "bench_common.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bench {

// Any letter not named here, 'F' among them, falls to REAL.
const char* column_type(char type) {
    switch (type) {
        case 'S': return "TEXT";
        case 'B': return "BLOB";
        case 'I': case 'H': case 'L': return "INTEGER";
        default: return "REAL";
    }
}

std::string create_table_sql(const std::string& table, const eng::FieldDesc* list) {
    std::string sql = "CREATE TABLE " + table + "(";
    for (int i = 0; list[i].type != 'E'; ++i)
        sql += (i ? ", c" : "c") + std::to_string(i + 1) + ' ' + column_type(list[i].type);
    return sql + ")";
}

std::string insert_sql(const std::string& table, const eng::FieldDesc* list) {
    std::string sql = "INSERT INTO " + table + " VALUES(";
    for (int i = 0; list[i].type != 'E'; ++i) sql += i ? ", ?" : "?";
    return sql + ")";
}

std::vector<std::string> index_sql(const std::string& table, const eng::FieldDesc* list) {
    std::vector<std::string> sql;
    for (int i = 0; list[i].type != 'E'; ++i) {
        // A key_no of 0 marks a plain field; the index name takes the key number and the column
        // takes the field's position, so key 2 on the fourth field gives "t_k2 ON t(c4)".
        if (list[i].key_no == 0) continue;
        sql.push_back(std::string(list[i].key_flag == 'U' ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + table + "_k" +
                      std::to_string(list[i].key_no) + " ON " + table + "(c" + std::to_string(i + 1) + ")");
    }
    return sql;
}

void bind_row(sqlite3_stmt* st, const eng::FieldDesc* list) {
    for (int i = 0; list[i].type != 'E'; ++i) {
        const eng::FieldDesc& d = list[i];
        const int col = i + 1;
        switch (d.type) {
            // With SQLITE_STATIC, SQLite keeps pointers to the field variables, so they must stay
            // unchanged until the statement has been stepped.
            case 'S': sqlite3_bind_text(st, col, static_cast<const char*>(d.field), -1, SQLITE_STATIC); break;
            case 'B': sqlite3_bind_blob(st, col, d.field, d.length, SQLITE_STATIC); break;
            case 'I': case 'H': {
                int16_t v;
                // memcpy reads the variable without assuming its alignment; 'I' and 'H' are two
                // bytes wide, 'L' four.
                std::memcpy(&v, d.field, 2);
                sqlite3_bind_int(st, col, v);
                break;
            }
            case 'L': {
                int32_t v;
                std::memcpy(&v, d.field, 4);
                sqlite3_bind_int(st, col, v);
                break;
            }
            case 'F': {
                float v;
                std::memcpy(&v, d.field, 4);
                sqlite3_bind_double(st, col, v);
                break;
            }
            // Every other letter is read as an eight-byte double.
            default: {
                double v;
                std::memcpy(&v, d.field, 8);
                sqlite3_bind_double(st, col, v);
            }
        }
    }
}

void read_row(sqlite3_stmt* st, eng::FieldDesc* list, int first) {
    for (int i = 0; list[i].type != 'E'; ++i) {
        eng::FieldDesc& d = list[i];
        // first is the result column of field 0, so a query that puts rowid ahead of the fields
        // passes 1.
        const int col = first + i;
        switch (d.type) {
            case 'S': {
                const unsigned char* s = sqlite3_column_text(st, col);
                // Zero-filling, then copying at most length-1 bytes, keeps a terminator; a NULL
                // column leaves an empty string.
                std::memset(d.field, 0, size_t(d.length));
                if (s != nullptr)
                    std::strncpy(static_cast<char*>(d.field), reinterpret_cast<const char*>(s), size_t(d.length - 1));
                break;
            }
            case 'B': {
                const void* b = sqlite3_column_blob(st, col);
                // With capacity 256, a 300-byte blob copies 256 bytes; a field without capacity is
                // bounded by its length.
                const int n = std::min(sqlite3_column_bytes(st, col), int(d.capacity > 0 ? d.capacity : d.length));
                if (b != nullptr) std::memcpy(d.field, b, size_t(n));
                // Only B fields with a capacity take the blob's length; a NULL blob gives 0.
                if (d.capacity > 0) d.length = int16_t(b != nullptr ? n : 0);
                break;
            }
            case 'I': case 'H': {
                // The value is cut to 16 bits.
                const int16_t v = int16_t(sqlite3_column_int(st, col));
                std::memcpy(d.field, &v, 2);
                break;
            }
            case 'L': {
                const int32_t v = sqlite3_column_int(st, col);
                std::memcpy(d.field, &v, 4);
                break;
            }
            case 'F': {
                const float v = float(sqlite3_column_double(st, col));
                std::memcpy(d.field, &v, 4);
                break;
            }
            default: {
                const double v = sqlite3_column_double(st, col);
                std::memcpy(d.field, &v, 8);
            }
        }
    }
}

// Restores the full capacity that read_row may have shrunk, so the next bind sends every byte.
void reset_byte_lengths(eng::FieldDesc* list) {
    for (eng::FieldDesc* d = list; d->type != 'E'; ++d)
        if (d->type == 'B' && d->capacity > 0) d->length = d->capacity;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    // An even count averages the middle pair: {4,1,3,2} sorts to 1,2,3,4 and gives 2.5.
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

bool parse_count(const char* s, long lo, long hi, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // Fails on overflow, no digits, trailing characters ("12x") or a value outside lo..hi; *out is
    // left untouched then.
    if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}

}  // namespace bench
