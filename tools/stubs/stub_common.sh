# Shared by the stubs: the installation is $KELVA_ROOT; answers come from its stubs.conf.
home="${KELVA_ROOT:-}"
conf="$home/stubs.conf"
conf_val() {
  [ -f "$conf" ] || return 0
  sed -n "s/^$1=//p" "$conf" | tail -n 1
}
log_call() {
  [ -n "$home" ] && [ -d "$home/run" ] && printf '%s %s\n' "$1" "$2" >>"$home/run/stub_calls.log"
  return 0
}
auth_message() {
  if [ "$(conf_val auth)" = "refuse" ]; then
    printf 'message=kx_kbc_com-E031-KBC_COM Client is not authorized.\r\n'
  else
    printf 'message=kx_kbc_com-I019-KBC_COM Client is authorized.\r\n'
  fi
}
