#pragma once
// How long a transfer waits for a server that has gone quiet. A scanning
// proxy answers only once it has fetched and checked the whole file, and a
// satellite or crowded mobile link can be silent for seconds: the first byte
// gets tens of seconds, as other clients give it (aria2c 60 s, the system's
// HTTP stack 30 s and more). Once the body flows, a shorter silence is
// enough to call the connection dead. Both must fit the bound on a server
// that accepts the connection and never answers: the downloaders weigh a
// request that got no byte at all heavier in their retry budgets.

namespace Net {

struct Patience {
  // From the request going out to the first byte of its body (for a request
  // without a body, its answer).
  unsigned firstByteMs = 40000;
  // Between two bytes of a body that has begun.
  unsigned silenceMs = 20000;
};

}  // namespace Net
