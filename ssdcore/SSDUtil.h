// Drive-core utilities: status texts, identity strings and forwarded platform queries.
#pragma once

class SSDUtil {
public:
    // Text of a status code, or null for codes without one and codes outside 0..39.
    static const char* getStatusString(int code);
};
