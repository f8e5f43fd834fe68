/* A guest program that talks to services through SendSyncRequest: it connects to the service
   manager, asks it for service handles and checks the answers of the services behind them.
   Every failed check prints one line through OutputDebugString; the last line counts the
   checks. */
#include <stdint.h>

#include "../hos/hos.h"

#define TIMEOUT 0x09401BFEu
#define INVALID_HANDLE 0xD8E007F7u
#define NOT_CONNECTED 0xC8809C0Cu
#define WIRELESS_OFF 0xC9411002u
#define FILL 0xAAAAAAAAu

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) {
  Regs regs = {{r0, r1, r2, r3, 0, 0}};
  svc(&regs);
  return regs;
}

/* Fills the command buffer, writes the request's first words and sends it on the handle;
   answers the supervisor call's own result. */
static uint32_t send(uint32_t handle, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3,
                     uint32_t w4) {
  volatile uint32_t* cmd = command_buffer();
  for (int i = 0; i < 16; ++i) cmd[i] = FILL;
  cmd[0] = w0;
  cmd[1] = w1;
  cmd[2] = w2;
  cmd[3] = w3;
  cmd[4] = w4;
  return call(svc_send_sync_request, handle, 0, 0, 0).r[0];
}

static uint32_t word(int i) {
  return command_buffer()[i];
}

static void check_service_manager(uint32_t srv) {
  check("RegisterClient svc", send(srv, 0x00010002, 0x20, 0, 0, 0), 0);
  check("RegisterClient header", word(0), 0x00010040);
  check("RegisterClient result", word(1), 0);

  send(srv, 0x00020000, 0, 0, 0, 0);
  check("EnableNotification header", word(0), 0x00020042);
  check("EnableNotification descriptor", word(2), 0x10);
  const uint32_t semaphore = word(3);
  send(srv, 0x00020000, 0, 0, 0, 0);
  check("EnableNotification again", word(3), semaphore);
  check("notification semaphore unsignalled",
        call(svc_wait_synchronization1, semaphore, 0, 0, 0).r[0], TIMEOUT);
  /* A semaphore is no session. */
  check("SendSyncRequest on a semaphore", send(semaphore, 0x00010002, 0, 0, 0, 0), INVALID_HANDLE);

  send(srv, 0x000B0000, 0, 0, 0, 0);
  check("ReceiveNotification header", word(0), 0x000B0080);
  check("ReceiveNotification none", word(2), 0);
  send(srv, 0x000E00C0, 0, 0, 0, 0);
  check("IsServiceRegistered header", word(0), 0x000E0080);
  check("IsServiceRegistered", word(2), 1);
}

static void check_services(uint32_t srv) {
  /* A service nobody implements answers success with zeros. */
  const uint32_t unknown = get_service_handle(srv, "tst:u", 5);
  check("unknown service svc", send(unknown, 0x00010082, 7, 8, 0, 0x10001), 0);
  check("unknown service header", word(0), 0x00010040);
  uint32_t zeros = 0;
  for (int i = 1; i <= 7; ++i) zeros |= word(i);
  check("unknown service words 1-7", zeros, 0);
  check("unknown service word 8", word(8), FILL);

  /* Network services answer that there is no network, and leave the rest alone. */
  const uint32_t ssl = get_service_handle(srv, "ssl:C", 5);
  send(ssl, 0x0FFF0000, FILL, FILL, FILL, FILL);
  check("ssl:C header", word(0), 0x0FFF0040);
  check("ssl:C result", word(1), NOT_CONNECTED);
  check("ssl:C word 2", word(2), FILL);
  const uint32_t uds = get_service_handle(srv, "nwm::UDS", 8);
  send(uds, 0x0FFF0000, 0, 0, 0, 0);
  check("nwm::UDS result", word(1), WIRELESS_OFF);

  /* The length word counts: ten bytes of "fs:USER" is an eight-byte name of no port. */
  const uint32_t long_name = get_service_handle(srv, "fs:USER", 10);
  send(long_name, 0x08010002, 0, 0, 0, 0);
  check("long name header", word(0), 0x08010040);

  /* A closed session names nothing: the request is refused and the buffer left alone. */
  check("CloseHandle", call(svc_close_handle, unknown, 0, 0, 0).r[0], 0);
  check("SendSyncRequest on a closed session", send(unknown, 0x00010082, 0, 0, 0, 0),
        INVALID_HANDLE);
  check("closed session buffer", word(0), 0x00010082);
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  check_service_manager(port.r[1]);
  check_services(port.r[1]);

  report_checks("ipc");
  return 0;
}
