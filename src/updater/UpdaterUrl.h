#pragma once

#include "foundation/String.h"

#include <cstdint>

// One update server. Its url may hold a placeholder "$(x)" to "$(xxxxxxxxx)" that stands for
// a zero-padded host number as wide as the placeholder; such a server is a numbered family
// of hosts tried one after another.
class CUpdaterUrl {
public:
    CUpdaterUrl(const slib::string& url, uint32_t targetRevision);

    // The url to use now: with the current number formatted in when templated.
    slib::string Url() const;
    // After a network failure: whether to try again. A templated server moves on to its next
    // number (and starts over at the first one, answering false, after the last); a plain
    // server answers true and false in turn, process-wide.
    bool NextServer();

    bool templated = false;
    slib::string url; // a printf format when templated
    int currentNumber = 0;
    int firstNumber = 0;
    int lastNumber = 0;
    uint32_t targetRevision = 0;
};
