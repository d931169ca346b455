"""Writes fixtures/releases.json: a release list shaped as the code host answers it (newest first,
with a draft, a pre-release, and a release without this platform's asset)."""
import hashlib
import json
import sys


def release(tag, draft=False, pre=False, platforms=("linux-x64", "windows-x64")):
    version = tag[1:] if tag[:1] in "vV" else tag
    assets = []
    for p in platforms:
        name = f"quarrend-{version}-{p}" + (".tar.gz" if p.startswith("linux") else ".zip")
        base = f"https://code.example/quarrend/quarrend/releases/download/{tag}/"
        assets.append({"url": f"https://api.code.example/repos/quarrend/quarrend/releases/assets/{len(assets) + 1}",
                       "id": 1000 + len(assets), "name": name, "label": "", "content_type": "application/gzip",
                       "state": "uploaded", "size": 31457280 + len(assets),
                       "digest": "sha256:" + hashlib.sha256(name.encode()).hexdigest(),
                       "download_count": 12, "browser_download_url": base + name})
        assets.append({"name": name + ".sig", "state": "uploaded", "size": 96,
                       "browser_download_url": base + name + ".sig"})
    return {"url": "https://api.code.example/repos/quarrend/quarrend/releases/1",
            "html_url": f"https://code.example/quarrend/quarrend/releases/tag/{tag}",
            "id": int(hashlib.sha256(tag.encode()).hexdigest()[:6], 16), "tag_name": tag, "name": f"Quarrend {version}",
            "draft": draft, "prerelease": pre, "created_at": "2026-12-01T10:00:00Z",
            "published_at": "2026-12-01T10:05:00Z", "assets": assets,
            "body": "What's new:\r\n- faster packing\r\n- \"quoted\" notes \u00e9"}


releases = [release("v0.4.0", draft=True), release("v0.3.0-rc.1", pre=True), release("v0.2.2"), release("v0.2.1"),
            release("v0.2.0", platforms=("windows-x64",))]
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write(json.dumps(releases, indent=2, ensure_ascii=False) + "\n")
