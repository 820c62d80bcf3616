/* The smallest i386 program: exits with status 42 through the 32-bit
   system call gate, and does nothing else. Whether it runs, with no
   emulator in the way, tells whether the kernel runs i386 programs
   natively (tools/wine32/kernel.py). No C library: it must build with any
   gcc that can emit i386 code, multilib or not. */
void _start(void)
{
    __asm__ volatile("movl $1, %eax\n\t" /* exit */
                     "movl $42, %ebx\n\t"
                     "int $0x80");
}
