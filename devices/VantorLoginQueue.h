#pragma once
#include <QtGlobal>
#include <array>
#include <functional>

// The ring of links still waiting to log in: each place names a connection element and
// the login requests it has left. StartPointer is the oldest pending place, StopPointer
// the place the next link is written to; equal pointers mean nothing is pending.
class VantorLoginQueue {
public:
    static constexpr int Places = 1000;
    static constexpr int Tries = 3;
    struct Place {
        qint32 element = 0;
        qint32 triesLeft = 0;
    };

    int StartPointer() const { return start_; }
    int StopPointer() const { return stop_; }
    const Place &place(int p) const { return places_[size_t(p)]; }
    bool empty() const { return start_ == stop_; }
    int pending() const { return (stop_ - start_ + Places) % Places; }

    void clear();
    // Queues a new link with all its tries. A full ring first drops its spent places,
    // so a new entry never runs over the oldest pending ones.
    void Add(qint32 element);
    // One walk: every pending place with tries left gets one request through send and
    // loses a try; spent places at the front leave the ring.
    void Walk(const std::function<void(qint32 element)> &send);
    // The first pending place of the element is spent; false when there is none.
    bool MatchLogin(qint32 element);
    // The link is gone: its pending places are spent, so a later link on the same
    // element number does not inherit them.
    void Forget(qint32 element);

private:
    static int next(int p) { return p + 1 == Places ? 0 : p + 1; }
    void squeeze();
    std::array<Place, Places> places_{};
    int start_ = 0;
    int stop_ = 0;
};
