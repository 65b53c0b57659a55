// The errors of reading the personality's stored documents.
#pragma once

#include <stdexcept>

namespace ostrimel::knowledge {

// A stored document (a config document, a row's JSON, a profile file) of a
// shape its reader cannot use. Config documents are refused with it when the
// personality loads; the JSON of a row is read when a decision asks for the
// row, so there it ends that decision.
class MalformedDocument : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ostrimel::knowledge
