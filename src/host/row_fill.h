// Inside the host layer: filling record buffers from fetched rows, shared by fillFromRow and the
// database cursors, which match a statement's columns to a layout's fields once and then reuse
// the match for every row.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/record.h"

namespace kolva::host::detail {

// For each result column, the field it fills, or nullptr when the layout has no such field (or an
// earlier column already fills it). The scratch file WDUM takes its first column into its first
// field whatever the column is called.
std::vector<const Field*> mapColumns(const RecordLayout& layout,
                                     std::span<const std::string> columns);

// Clears `record` and fills it from `values`, one per mapped column. On InvalidData the record is
// left cleared; the message names table, column, the row (keyText, or the row's own key values
// when keyText is empty) and the bad value.
Status fillMapped(Record& record, std::span<const Field* const> mapping,
                  std::span<const SqlValue> values, std::string_view keyText);

// The fill of the rows of one cursor: its columns are matched to a layout's fields (mapColumns)
// on the first row fetched into a record of that layout, and the match is reused while the records
// fetched into keep that layout.
class CursorFill {
  public:
    // fillMapped of one row whose values stand for `columns`, the row described by its own key
    // values in a bad-data message.
    Status fill(Record& record, std::span<const std::string> columns,
                std::span<const SqlValue> values);

  private:
    const RecordLayout* layout_ = nullptr;
    std::vector<const Field*> mapping_;
};

// A real written as text: the shortest decimal form that reads back as the same double, without
// an exponent (the host reads numbers out of text without one).
std::string realText(double value);

// `value` between double quotes for a message, cut after 60 bytes (with "...").
std::string quoted(std::string_view value);

// The value of a field as it appears in messages.
std::string fieldText(const Record& record, const Field& field);

// The fields that identify a row in messages: the key, or for files without one the leading
// fields up to the first date.
std::vector<const Field*> describingFields(const RecordLayout& layout);

}  // namespace kolva::host::detail
