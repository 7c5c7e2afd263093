#ifndef TOLVANE_SERVICELIMITS_H
#define TOLVANE_SERVICELIMITS_H

// The most the face services may send us. Their real replies are a few
// kilobytes; anything beyond these is hostile or broken, and taking it in would
// cost memory the size of whatever the server chose to send.
class ServiceLimits
{
public:
    // One reply body, as it travels.
    static constexpr int replyBytes = 1024 * 1024;
    // An access token, which goes back out in a header or query.
    static constexpr int tokenBytes = 4 * 1024;

private:
    ServiceLimits() = delete;
};

#endif
