/*
 * Keeps a fixed ring of pending logins. Add writes at stop_, and Walk sends one request per live
 * place while advancing start_ past spent front places. MatchLogin and Forget mark places spent
 * where they lie, without moving the pointers; spent places in the middle stay until squeeze
 * compacts the ring when Add finds it full. One place always stays unused so that equal pointers
 * mean empty, which allows at most Places - 1 pending entries.
 */
#include "devices/VantorLoginQueue.h"
#include <vector>

void VantorLoginQueue::clear()
{
    places_.fill(Place{});
    start_ = stop_ = 0;
}

void VantorLoginQueue::Add(qint32 element)
{
    // next(stop_) == start_ is the full test; e.g. start_ 0 and stop_ 999 is full with 999 places
    // used.
    if (next(stop_) == start_)
        squeeze();
    if (next(stop_) == start_) {
        // Still full: only possible with more pending links than connections can exist.
        // The oldest gives way rather than the whole ring reading as empty.
        places_[size_t(start_)] = Place{};
        start_ = next(start_);
    }
    places_[size_t(stop_)] = Place{element, Tries};
    stop_ = next(stop_);
}

void VantorLoginQueue::squeeze()
{
    std::vector<Place> live;
    for (int p = start_; p != stop_; p = next(p))
        if (places_[size_t(p)].triesLeft > 0)
            live.push_back(places_[size_t(p)]);
    places_.fill(Place{});
    start_ = 0;
    stop_ = 0;
    for (const Place &pl : live) {
        places_[size_t(stop_)] = pl;
        stop_ = next(stop_);
    }
}

void VantorLoginQueue::Walk(const std::function<void(qint32 element)> &send)
{
    for (int p = start_; p != stop_; p = next(p)) {
        Place &pl = places_[size_t(p)];
        if (pl.triesLeft > 0) {
            send(pl.element);
            --pl.triesLeft;
        }
        if (pl.triesLeft <= 0 && p == start_) {
            start_ = next(start_);
            if (start_ == stop_)
                return;
        }
    }
}

bool VantorLoginQueue::MatchLogin(qint32 element)
{
    for (int p = start_; p != stop_; p = next(p)) {
        Place &pl = places_[size_t(p)];
        // Element 0 never matches, so spent places, which hold element 0, are never taken for a
        // link.
        if (element != 0 && pl.element == element) {
            pl = Place{};
            return true;
        }
    }
    return false;
}

void VantorLoginQueue::Forget(qint32 element)
{
    for (int p = start_; p != stop_; p = next(p))
        if (places_[size_t(p)].element == element)
            places_[size_t(p)] = Place{};
}
