// Test helpers for the drop-file tests: the record's globals by name, and fixture handling.
#pragma once
#include <string>
#include <utility>
#include <vector>

// The value of a caller-record global as text ("JOHN SMITH", "-10"); "?" for an unknown name.
std::string record_field(const std::string &name);

// Expected name=value pairs of one fixture.
using FieldList = std::vector<std::pair<const char *, const char *>>;

// Pins the kit's clock to the given time of 15 January 2024.
void pin_clock(int hour, int minute, int second = 0);

// Resets the kit, then reads the drop file at path as ck_open_door would. Returns the result.
int read_drop(const std::string &path);
