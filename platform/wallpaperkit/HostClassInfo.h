#pragma once
/* The C interface of the host's framework library: its classes, looked up by name, with
 * their instance sizes and the offsets of their instance variables. Plain C so that the
 * library and its loader agree on nothing but these structures and one symbol. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What an instance variable holds, so that a raw instance can be read back field by field. */
enum OrvaneIvarType {
    ORVANE_IVAR_UINT32 = 1,    /* an unsigned 32-bit number */
    ORVANE_IVAR_REFERENCE = 2, /* a retained reference to another object (one pointer) */
};

typedef struct OrvaneIvarInfo {
    const char* name;
    ptrdiff_t offset;
    size_t size;
    int type; /* enum OrvaneIvarType */
} OrvaneIvarInfo;

/* Every instance starts with an object header of this many bytes: the class pointer. */
#define ORVANE_OBJECT_HEADER_SIZE 8

typedef struct OrvaneClassInfo {
    const char* name;
    size_t instanceSize;
    const OrvaneIvarInfo* ivars;
    size_t ivarCount;
} OrvaneClassInfo;

/* The class of that name, or NULL when the library has none (or hides it). */
typedef const OrvaneClassInfo* (*OrvaneClassLookupFunction)(const char* name);
#define ORVANE_CLASS_LOOKUP_SYMBOL "orvane_class_lookup"

/* Comma-separated class names that the library pretends not to have, for tests of a host
 * whose framework lacks classes. Read at every look-up. */
#define ORVANE_HIDE_CLASSES_VARIABLE "ORVANE_WALLPAPERKIT_HIDE_CLASSES"

#ifdef __cplusplus
}
#endif
