#include "Receiver.h"

void TFrameReceiver::Feed(uint8_t b) {
  switch (RxState) {
    case rxHunt:
      if (b == FrameStart) {
        RxBuffer[0] = b;
        RxIndex = 1;
        RxState = rxLength;
      }
      break;
    case rxLength:
      // LEN 0 wraps to 255 and LEN 210..255 run past the limit: both end in the RxIndex guard.
      RxRemaining = static_cast<uint8_t>(b - 1);
      RxBuffer[RxIndex++] = b;
      RxState = rxBody;
      break;
    case rxBody:
      if (RxRemaining != 0) --RxRemaining;
      RxBuffer[RxIndex++] = b;
      if (RxIndex >= MaxFrameBytes) RxState = rxHunt;
      // LEN 209 reaches the limit with its body just finished; its end byte still counts.
      if (RxRemaining == 0) RxState = rxEnd;
      break;
    case rxEnd:
      // The byte in the end byte's place is never a new start, even when it is 0xCE.
      if (b == FrameEnd) {
        RxBuffer[RxIndex++] = b;
        RxComplete = true;
      }
      RxState = rxHunt;
      break;
    default:
      // Unreachable through Feed; a corrupted state goes back to hunting rather than writing.
      RxState = rxHunt;
      break;
  }
}
