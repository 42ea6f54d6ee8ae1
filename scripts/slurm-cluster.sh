# Sourced by tests (or run as a script with "start"/"stop"): starts a private single-node Slurm
# cluster with its own munge daemon. Key, state, spool and logs live in one temporary folder; the
# daemons listen on loopback on unprivileged ports and are stopped by KOLVA_SLURM_STOP.
# Exports on success:
#   SLURM_CONF          the cluster's slurm.conf (sbatch, squeue, scontrol read it)
#   KOLVA_SLURM_DIR     the cluster's folder
#   KOLVA_SLURM_STOP    a script that stops both daemons and removes the folder
# Needs root (slurmd launches jobs as the submitting user) and the slurm-wlm and munge packages;
# otherwise prints why and sets nothing.
# shellcheck shell=bash

kolva_slurm_start() {
    if [ "$(id -u)" != 0 ]; then
        echo "slurm-cluster: not root, no private Slurm cluster" >&2
        return 1
    fi
    local bin
    for bin in /usr/sbin/slurmctld /usr/sbin/slurmd /usr/sbin/munged /usr/sbin/mungekey /usr/bin/sbatch; do
        if [ ! -x "$bin" ]; then
            echo "slurm-cluster: $bin missing (packages slurm-wlm and munge), no private Slurm cluster" >&2
            return 1
        fi
    done
    local d port_ctl port_d cpus host
    d="$(mktemp -d /tmp/kolva-slurm.XXXXXX)" || return 1
    chmod 755 "$d"
    mkdir -p "$d"/munge "$d"/state "$d"/spool "$d"/log "$d"/run
    chmod 700 "$d"/munge
    port_ctl=$((40000 + RANDOM % 10000))
    port_d=$((port_ctl + 1))
    cpus="$(nproc)"
    host="$(hostname -s)"

    # munge: its own key, socket, pid and seed files.
    /usr/sbin/mungekey --create --keyfile="$d/munge/munge.key" --bits=1024 >/dev/null 2>&1 || {
        echo "slurm-cluster: mungekey failed" >&2; rm -rf "$d"; return 1; }
    chmod 400 "$d/munge/munge.key"
    /usr/sbin/munged --force --socket="$d/munge/munge.socket" --key-file="$d/munge/munge.key" \
        --pid-file="$d/munge/munged.pid" --log-file="$d/log/munged.log" \
        --seed-file="$d/munge/munged.seed" >/dev/null 2>&1 || {
        echo "slurm-cluster: munged did not start (see $d/log/munged.log)" >&2
        cat "$d/log/munged.log" >&2 2>/dev/null; rm -rf "$d"; return 1; }

    cat >"$d/slurm.conf" <<EOC
ClusterName=kolva
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port_ctl
SlurmdPort=$port_d
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/munge/munge.socket
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool/%n
SlurmctldPidFile=$d/run/slurmctld.pid
SlurmdPidFile=$d/run/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
MaxArraySize=1001
InactiveLimit=0
KillWait=5
MinJobAge=300
SlurmctldTimeout=30
SlurmdTimeout=60
Waittime=0
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=kolva Nodes=ALL Default=YES MaxTime=INFINITE State=UP OverSubscribe=YES
EOC
    export SLURM_CONF="$d/slurm.conf"
    /usr/sbin/slurmctld -i -f "$SLURM_CONF" >"$d/log/slurmctld.out" 2>&1 || {
        echo "slurm-cluster: slurmctld did not start (see $d/log)" >&2
        tail -5 "$d/log/slurmctld.log" >&2 2>/dev/null
        cat "$d/log/slurmctld.out" >&2; kill "$(cat "$d/munge/munged.pid")" 2>/dev/null; rm -rf "$d"; unset SLURM_CONF; return 1; }
    /usr/sbin/slurmd -f "$SLURM_CONF" >"$d/log/slurmd.out" 2>&1 || {
        echo "slurm-cluster: slurmd did not start (see $d/log)" >&2
        tail -5 "$d/log/slurmd.log" >&2 2>/dev/null
        kill "$(cat "$d/run/slurmctld.pid")" "$(cat "$d/munge/munged.pid")" 2>/dev/null
        rm -rf "$d"; unset SLURM_CONF; return 1; }

    cat >"$d/stop.sh" <<EOS
#!/bin/sh
for f in "$d/run/slurmd.pid" "$d/run/slurmctld.pid" "$d/munge/munged.pid"; do
    [ -f "\$f" ] && kill "\$(cat "\$f")" 2>/dev/null
done
i=0
while [ \$i -lt 50 ]; do
    alive=0
    for f in "$d/run/slurmd.pid" "$d/run/slurmctld.pid" "$d/munge/munged.pid"; do
        [ -f "\$f" ] && kill -0 "\$(cat "\$f")" 2>/dev/null && alive=1
    done
    [ \$alive = 0 ] && break
    sleep 0.1; i=\$((i + 1))
done
rm -rf "$d"
EOS
    chmod +x "$d/stop.sh"
    export KOLVA_SLURM_DIR="$d" KOLVA_SLURM_STOP="$d/stop.sh"

    # The node comes up idle within a few seconds.
    local i=0
    while [ $i -lt 100 ]; do
        if /usr/bin/sinfo -h -o %t 2>/dev/null | grep -Eq '^(idle|mix|alloc)'; then
            echo "slurm-cluster: Slurm on 127.0.0.1:$port_ctl ($cpus CPUs, folder $d)" >&2
            return 0
        fi
        sleep 0.2; i=$((i + 1))
    done
    echo "slurm-cluster: the node did not become idle:" >&2
    /usr/bin/sinfo >&2 2>&1; tail -5 "$d/log/slurmctld.log" "$d/log/slurmd.log" >&2
    "$d/stop.sh"; unset SLURM_CONF KOLVA_SLURM_DIR KOLVA_SLURM_STOP
    return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case "${1:-}" in
        start) kolva_slurm_start && echo "export SLURM_CONF=$SLURM_CONF KOLVA_SLURM_STOP=$KOLVA_SLURM_STOP" ;;
        *) echo "usage: $0 start   (or source it and call kolva_slurm_start)" >&2; exit 2 ;;
    esac
fi
