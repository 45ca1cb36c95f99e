#ifndef NETWORK_KIT_H
#define NETWORK_KIT_H

#include <NetEndpoint.h>

#endif // NETWORK_KIT_H
