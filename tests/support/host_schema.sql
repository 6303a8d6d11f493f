-- The host application's tables, as a real host lays them out: assets with a
-- trash column, one asset_ai row per asset with the index that serves the
-- worker's queue and the operator's counts, and an FTS5 search table.
-- The worker's own tables (asset_embeddings, asset_segments) are not here:
-- the worker creates them when it connects.
CREATE TABLE IF NOT EXISTS assets (
  id TEXT PRIMARY KEY,
  project_id TEXT,
  original_name TEXT,
  mime_type TEXT,
  storage_path TEXT,
  storage_url TEXT,
  sha256 TEXT,
  deleted_at TEXT
);

CREATE TABLE IF NOT EXISTS asset_ai (
  asset_id TEXT PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  status TEXT,
  caption TEXT,
  tags_json TEXT,
  model_version TEXT,
  updated_at TEXT
);

-- The queue's index: the worker's look-up of the oldest asset of a status
-- walks it a step, and the status and console counts read its pages only
-- (docs/host-tables.md has the figures).
CREATE INDEX IF NOT EXISTS asset_ai_status_updated_idx ON asset_ai(status, updated_at);

CREATE VIRTUAL TABLE IF NOT EXISTS asset_search USING fts5(
  asset_id UNINDEXED,
  project_id UNINDEXED,
  original_name,
  caption,
  tags
);
