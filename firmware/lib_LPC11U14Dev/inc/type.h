/*
 * Common types of the drivers.
 */
#ifndef TYPE_H
#define TYPE_H

#include <stddef.h>
#include <stdint.h>

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

#endif /* TYPE_H */
