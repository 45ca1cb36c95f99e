#ifndef JSON_LINE_H
#define JSON_LINE_H

#include <String.h>
#include <SupportDefs.h>

class SNMPHit;

// The entry as one line of JSON (RFC 8259) for log pipelines: "time", its receipt time in
// RFC 3339 with the year, microseconds and the local zone's offset; "direction"; "src_addr",
// "src_port", "dst_addr", "dst_port", a port a number where it is one and its service label
// apart in "src_port_label" or "dst_port_label"; and "line", the entry's log line exactly.
// A column without content is null. Every string is valid UTF-8 with its control characters
// escaped; the line ends in a newline, the only one.
BString JsonLine(SNMPHit* hit, bigtime_t receipt);

#endif // JSON_LINE_H
