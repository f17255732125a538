#pragma once
// Groups layer changes so that the compositor sees them together. Transactions are per thread
// and nest; the outermost commit on a thread hands that thread's changes over at once. Layers
// here have no implicit animations, so disabling actions changes nothing, but callers state it
// as they mean it.
//
// flush() makes sure the compositor can see everything committed so far: changes outside an
// explicit transaction are handed over at once anyway, and changes inside one still wait for
// its commit. Neither composites anything; compositing happens when a host pulls a frame.

namespace orvane::platform::graphics {

class Transaction {
public:
    static void begin();
    // Without a matching begin() this does nothing.
    static void commit();
    static void flush();

    static void setDisableActions(bool disable);
    static bool disableActions();

    // begin() now, commit() at the end of the scope.
    class Scope {
    public:
        explicit Scope(bool disableActions = true);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

}  // namespace orvane::platform::graphics
