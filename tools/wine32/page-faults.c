/* Preloaded into every process of the emulated 32-bit Wine: setup.sh
 * builds it into the i386 root and names it in the root's ld.so.preload.
 *
 * qemu-user delivers a guest's page fault or protection fault as SIGSEGV
 * with the right address, error code and si_code, but with trap number -1
 * in the signal context: it has already cleared its record of the exception
 * when it builds the frame. Wine's i386 fault handler goes by the trap
 * number. With -1 it logs "Got unexpected trap -1" and raises an illegal
 * instruction, so every fault that Wine would have handled itself (a write
 * to a write-watched page, a probe such as IsBadReadPtr, a guard page, a
 * privileged instruction) ends the process instead. This wraps Wine's
 * SIGSEGV handler and first puts back the trap number the kernel gives on
 * hardware: a page fault for SEGV_MAPERR and SEGV_ACCERR, a general
 * protection fault for SI_KERNEL.
 *
 * Built without headers (the host has no i386 ones); the layouts below are
 * glibc's on i386.
 */

typedef unsigned int u32;

#define SIGSEGV 11
#define SA_SIGINFO 4
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define SI_KERNEL 0x80
#define REG_TRAPNO 12
#define TRAP_PROTECTION_FAULT 13
#define TRAP_PAGE_FAULT 14
#define RTLD_NEXT ((void *)-1l)

typedef void (*signal_handler)(int, void *, void *);

struct i386_sigaction {
    signal_handler handler;
    u32 mask[32];
    int flags;
    void (*restorer)(void);
};

struct i386_siginfo {
    int signo;
    int error;
    int code;
};

struct i386_ucontext {
    u32 flags;
    void *link;
    u32 stack[3];
    u32 gregs[19];
};

extern void *dlsym(void *handle, const char *name);

static int (*libc_sigaction)(int, const struct i386_sigaction *, struct i386_sigaction *);
static signal_handler wine_segv_handler;

static void segv_handler_with_trap_number(int sig, void *info, void *context)
{
    const struct i386_siginfo *siginfo = info;
    struct i386_ucontext *ucontext = context;

    if (ucontext->gregs[REG_TRAPNO] == (u32)-1) {
        if (siginfo->code == SEGV_MAPERR || siginfo->code == SEGV_ACCERR)
            ucontext->gregs[REG_TRAPNO] = TRAP_PAGE_FAULT;
        else if (siginfo->code == SI_KERNEL)
            ucontext->gregs[REG_TRAPNO] = TRAP_PROTECTION_FAULT;
    }
    wine_segv_handler(sig, info, context);
}

int sigaction(int sig, const struct i386_sigaction *act, struct i386_sigaction *old)
{
    struct i386_sigaction wrapped;

    if (!libc_sigaction)
        libc_sigaction = dlsym(RTLD_NEXT, "sigaction");
    if (sig != SIGSEGV || !act || !(act->flags & SA_SIGINFO)
        || act->handler == segv_handler_with_trap_number)
        return libc_sigaction(sig, act, old);

    wine_segv_handler = act->handler;
    wrapped = *act;
    wrapped.handler = segv_handler_with_trap_number;
    return libc_sigaction(sig, &wrapped, old);
}
