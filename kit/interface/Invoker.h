#ifndef INVOKER_H
#define INVOKER_H

// Only named here: an alert run without an invoker is all the program uses.
class BInvoker;

#endif // INVOKER_H
