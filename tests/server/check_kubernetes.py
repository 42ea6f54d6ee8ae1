#!/usr/bin/env python3
"""Checks the Kubernetes manifests of docs/service/kubernetes against what the service needs.

- the Deployment probes /livez (liveness) and /readyz (readiness) on its http port, sets --workers
  (a container sees every core of its node) and allows at least 30 s of drain on SIGTERM;
- the Service, the autoscaler and the disruption budget select or target that Deployment;
- (maxReplicas + maxSurge) x --workers stays within the PostgreSQL connection budget that the
  Deployment's annotation states;
- with --server BIN, every option the container passes is one that `BIN --help` lists.
Usage: check_kubernetes.py DIR [--server BIN]
"""
import pathlib
import re
import subprocess
import sys

import yaml


def fail(msg):
    print(f"check_kubernetes: {msg}", file=sys.stderr)
    sys.exit(1)


def main():
    folder = pathlib.Path(sys.argv[1])
    server = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--server" else None
    docs = []
    for path in sorted(folder.glob("*.yaml")):
        for doc in yaml.safe_load_all(path.read_text()):
            if doc:
                docs.append((path.name, doc))
    by_kind = {}
    for name, doc in docs:
        for key in ("apiVersion", "kind", "metadata"):
            if key not in doc:
                fail(f"{name}: a document without {key}")
        by_kind.setdefault(doc["kind"], []).append(doc)
    for kind in ("Deployment", "Service", "HorizontalPodAutoscaler", "PodDisruptionBudget"):
        if len(by_kind.get(kind, [])) != 1:
            fail(f"expected one {kind}, found {len(by_kind.get(kind, []))}")
    dep = by_kind["Deployment"][0]
    labels = dep["spec"]["template"]["metadata"]["labels"]
    if dep["spec"]["selector"]["matchLabels"].items() - labels.items():
        fail("the Deployment's selector does not match its pods")
    (container,) = dep["spec"]["template"]["spec"]["containers"]
    ports = {p["name"]: p["containerPort"] for p in container["ports"]}
    for probe, path in (("livenessProbe", "/livez"), ("readinessProbe", "/readyz")):
        get = container.get(probe, {}).get("httpGet", {})
        if get.get("path") != path or get.get("port") not in ports:
            fail(f"{probe} must be GET {path} on a named port, is {get}")
    args = container["args"]
    workers = [a.split("=", 1)[1] for a in args if a.startswith("--workers=")]
    if len(workers) != 1:
        fail("the container must set --workers=N (it would take the node's cores)")
    workers = int(workers[0])
    listen = [a for a in args if a.startswith("--listen=")]
    if not listen or not listen[0].endswith(f":{ports['http']}"):
        fail(f"--listen {listen} is not the http port {ports['http']}")
    if dep["spec"]["template"]["spec"].get("terminationGracePeriodSeconds", 30) < 45:
        fail("terminationGracePeriodSeconds must cover the drain and a 30 s request")

    if server:
        known = set(re.findall(r"--[a-z][a-z-]*", subprocess.run(
            [server, "--help"], check=True, capture_output=True, text=True).stdout))
        for arg in args:
            name = arg.split("=", 1)[0]
            if name not in known:
                fail(f"the container passes {name}, which {server} does not know")

    svc = by_kind["Service"][0]
    if svc["spec"]["selector"].items() - labels.items():
        fail("the Service selects no pod of the Deployment")
    pdb = by_kind["PodDisruptionBudget"][0]
    if pdb["spec"]["selector"]["matchLabels"].items() - labels.items():
        fail("the PodDisruptionBudget selects no pod of the Deployment")
    hpa = by_kind["HorizontalPodAutoscaler"][0]
    ref = hpa["spec"]["scaleTargetRef"]
    if ref["kind"] != "Deployment" or ref["name"] != dep["metadata"]["name"]:
        fail("the autoscaler does not target the Deployment")
    if hpa["spec"]["minReplicas"] < 2:
        fail("minReplicas below 2 leaves a single pod to a disruption")

    budget = dep["metadata"].get("annotations", {}).get("kolva/postgresql-connection-budget")
    if budget is None:
        fail("the Deployment states no kolva/postgresql-connection-budget")
    surge = dep["spec"]["strategy"]["rollingUpdate"].get("maxSurge", 1)
    if isinstance(surge, str):
        fail("maxSurge must be a number of pods, so that the connections can be counted")
    most = (hpa["spec"]["maxReplicas"] + surge) * workers
    if most > int(budget):
        fail(f"({hpa['spec']['maxReplicas']} pods + {surge} surge) x {workers} workers = {most} "
             f"connections, over the budget of {budget}")
    print(f"check_kubernetes: at most {most} of {budget} PostgreSQL connections")


if __name__ == "__main__":
    main()
