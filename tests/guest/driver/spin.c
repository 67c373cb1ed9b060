/* Never gives a verdict: the cycle limit ends the run. */
int main(void) {
    for (;;) __asm__ volatile("");
    return 0;
}
