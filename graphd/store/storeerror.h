#pragma once

#include <stdexcept>

namespace graphd {

// A store that cannot be opened, read or written. The message names the
// file and the reason, SQLite's own words included.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace graphd
