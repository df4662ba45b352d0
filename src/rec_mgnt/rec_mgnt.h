// rec_mgnt: the record access layer: opening record files with the shared
// record buffer, the wrappers that turn every engine failure into the
// file-error report, and the network use-control claims of "Network2.dat".
//
// Calls the engine, the screen library and the data dictionary (file table,
// the network control file's field list, the system settings record).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"

namespace rec {

using eng::FieldDesc;
using eng::Fcb;
using eng::Status;

// The record buffer of every file opened through open_data_file.
inline constexpr uint16_t record_buffer_size = 8192;

// Operation kinds of the file-error report.
enum ErrorKind : int {
    opening_file = 1,
    saving_record = 2,
    reading_record = 3,
    closing_file = 4,
    setting_lock = 5,
    adding_record = 6,
};

// Shows the file-error report for an operation of `kind` that ended with
// `status`, located by "module line"; returns when the operator has
// acknowledged it, with the screen as it was.
void file_error(int kind, Status status, int line, const char* module);

// The report's texts (exposed for the tests and the suite's tools).
const char* cause_line(Status status);

// Where file_error takes its screen save area from (memory of new[], given
// back with delete[]); nullptr when no memory is left. Tests install one
// that fails; nullptr restores the heap.
using SaveAreaSource = uint8_t* (*)(size_t size);
SaveAreaSource set_save_area_source(SaveAreaSource source);

// Opens a record file shared for reading and writing; a failure is reported
// (location: the file name and 102) and leaves the block closed.
bool open_data_file(Fcb* f, const char* name);

// Adds a record from the field variables; a failure is reported with the
// caller's module and line.
bool add_record(Fcb* f, FieldDesc* list, const char* module, int line);

// Rewrites the current record under a record lock; failures are reported and
// the lock is released in every case. With `release` the record's claim in
// the network control file is released too. The caller's module and line are
// not used: the layer reports its own location.
void save_record(bool release, Fcb* f, FieldDesc* list, const char* key, int key_length, char kind,
                 const char* module = nullptr, int line = 0);

// Deletes the current record under a record lock; a failure is reported and
// the lock is released in every case. True when the record is gone.
bool delete_record(Fcb* f, FieldDesc* list, const char* module = nullptr, int line = 0);

// ---- Network use-control ------------------------------------------------------

// Bytes of a claim key: the resource's name blank-padded, the kind byte at
// 18 and a NUL at 19. Key texts longer than 18 bytes are cut.
inline constexpr int claim_key_size = 20;
void build_claim_key(char out[claim_key_size], const char* text, int length, char kind);

// Opens (and first creates, when missing) the network control file.
bool open_use_control();
// Closes it.
void close_use_control();
// The layer's control block of the network control file.
Fcb* use_control_file();

// Writes a claim: 0, or -2 when the operator gave up or the claim could not
// be added.
int claim_use(const char* holder, int16_t number, const char* key, int key_length, char kind);
// 1 when nobody holds the key, 0 when it stayed claimed.
int check_use(const char* key, int key_length, char kind);
// Removes the claim: 0, or -2.
int release_use(const char* key, int key_length, char kind);
// Removes every claim of `holder`; returns the status that ended the walk.
Status release_holder(const char* holder);

}  // namespace rec
