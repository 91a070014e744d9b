#pragma once

// Fills the bytes with random bytes of the system's generator, which serves secrets.
void FillWithRandomBytes(unsigned char* bytes, int count);
