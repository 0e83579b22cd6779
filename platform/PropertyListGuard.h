#pragma once

#include "Error.h"
#include "PropertyList.h"

#include <QByteArray>

#include <optional>

// What stands between libplist and the bytes it is asked to read. libplist 2.2 trusts what it reads:
// it follows references and nesting recursively, copies an object for each reference to it and stops
// the process on a NUL character inside a string it is asked for. Every property list is judged here
// first, so that the library only ever builds a tree of what it can build safely and soon.
class PropertyListGuard {
public:
    // Why libplist must not read `data`, XML or binary ("bplist00", libplist's own test), within
    // `bounds`: an error (ParseFailed) naming the reason, or none when it may read it. Binary data
    // the library would refuse is refused here too, as is XML its reader would refuse.
    static std::optional<Error> refusal(const QByteArray& data, const PropertyList::Bounds& bounds);

    // The reasons the conversion of a tree gives for what it finds there.
    static Error tooDeep();
    static Error nulInString();
};
