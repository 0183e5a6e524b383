-- The Vestrel server schema: the calibration records every station's journal sends, in one
-- place, only ever added to.
--
-- `vestrel-cli server init`, run once by the database's owner, applies this same text. To apply
-- it yourself instead, as that owner (a role that may create roles, the first time):
--
--   psql -v ON_ERROR_STOP=1 -d vestrel -f /usr/share/vestrel/server-schema.sql
--
-- Applied again it changes nothing; over an older version's schema it adds the steps since,
-- each step once; over a newer version's it stops and leaves it as it is. It is one transaction.
--
-- Who sees what is the database's to decide. It makes two group roles, which you grant to login
-- roles, and a table that says which workshop each station's login role belongs to:
--
--   CREATE ROLE bancada2 LOGIN IN ROLE vestrel_station;   -- adds records, reads its workshop's
--   INSERT INTO vestrel.workshop_member (role_name, workshop) VALUES ('bancada2', 'Oficina Centro');
--   CREATE ROLE fiscal LOGIN IN ROLE vestrel_auditor;      -- reads every record, writes none
--
-- The workshop is named as the stations' settings name it. Row-level security keeps each
-- station to its own workshop's records, whatever a station says. Passwords go in the stations'
-- ~/.pgpass, never in their settings.

BEGIN;

-- Two inits at once would both find the schema missing: one waits for the other.
SELECT pg_advisory_xact_lock(1447383636, 1);

CREATE SCHEMA IF NOT EXISTS vestrel;
COMMENT ON SCHEMA vestrel IS 'Vestrel: the calibration records of every station';

-- The steps applied, one row each: the schema's version is the highest.
CREATE TABLE IF NOT EXISTS vestrel.vestrel_schema (
  step       integer PRIMARY KEY,
  applied_at timestamptz NOT NULL DEFAULT now(),
  applied_by name NOT NULL DEFAULT current_user
);

DO $newer$
DECLARE
  found integer := (SELECT coalesce(max(step), 0) FROM vestrel.vestrel_schema);
BEGIN
  IF found > 2 THEN
    RAISE EXCEPTION 'the vestrel schema in this database is of version %, newer than this text''s 2: it is left as it is', found
      USING ERRCODE = 'feature_not_supported';
  END IF;
END
$newer$;

-- The group roles, for the whole cluster: made the first time, kept after (so that only the
-- first init needs a role that may create roles).
DO $roles$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vestrel_station') THEN
    CREATE ROLE vestrel_station NOLOGIN;
    COMMENT ON ROLE vestrel_station IS 'Vestrel stations: add records, read their own workshop''s';
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vestrel_auditor') THEN
    CREATE ROLE vestrel_auditor NOLOGIN;
    COMMENT ON ROLE vestrel_auditor IS 'Vestrel auditors: read every record, write none';
  END IF;
END
$roles$;

-- Step 1: the records, the workshops' members, who may see and add what.
DO $step$
BEGIN
  IF EXISTS (SELECT FROM vestrel.vestrel_schema WHERE step = 1) THEN
    RETURN;
  END IF;

  -- One row per login role of a station: its workshop, as the stations' settings name it.
  CREATE TABLE vestrel.workshop_member (
    role_name name PRIMARY KEY,
    workshop  text NOT NULL
  );

  -- A record as its station's journal keeps it, under its global identity: the journal's
  -- station UUID and the record's own id there. Its fields are nullable where a station may
  -- not know them; an amendment is a record of its own naming the one it corrects.
  CREATE TABLE vestrel.calibration_record (
    station         uuid NOT NULL,
    id              bigint NOT NULL,
    -- The record's digest as its journal computes it: another digest under the same identity
    -- means the journal changed after it sent the record.
    digest          text NOT NULL CHECK (digest ~ '^[0-9a-f]{64}$'),
    workshop        text NOT NULL,
    received_at     timestamptz NOT NULL DEFAULT now(),
    received_by     name NOT NULL DEFAULT current_user,
    time_utc_ms     bigint,
    time_utc        timestamptz GENERATED ALWAYS AS (to_timestamp(time_utc_ms / 1000.0)) STORED,
    utc_offset_min  integer,
    program         text,
    program_version text,
    computer        text,
    user_login      text,
    port            text,
    usb_vendor      text,
    usb_product     text,
    usb_serial      text,
    request         text,
    metres          integer,
    pulses_per_km   integer,
    outcome         text,
    refusal_reason  text,
    figure_before   integer,
    figure_after    integer,
    pulses_counted  integer,
    run_seconds     double precision,
    vehicle         text,
    operator        text,
    note            text,
    -- No foreign key: an amendment is kept even when its original has not arrived.
    amends_station  uuid,
    amends_id       bigint,
    amend_reason    text,
    PRIMARY KEY (station, id),
    CHECK ((amends_station IS NULL) = (amends_id IS NULL))
  );
  CREATE INDEX record_workshop_time ON vestrel.calibration_record (workshop, time_utc_ms);
  CREATE INDEX record_vehicle ON vestrel.calibration_record (vehicle, time_utc_ms);
  CREATE INDEX record_amends ON vestrel.calibration_record (amends_station, amends_id);

  -- Each station its own workshop's rows, to read and to add; an auditor every row, to read.
  ALTER TABLE vestrel.calibration_record ENABLE ROW LEVEL SECURITY;
  CREATE POLICY station_reads ON vestrel.calibration_record FOR SELECT TO vestrel_station
    USING (workshop = (SELECT m.workshop FROM vestrel.workshop_member m
                        WHERE m.role_name = current_user));
  CREATE POLICY station_adds ON vestrel.calibration_record FOR INSERT TO vestrel_station
    WITH CHECK (workshop = (SELECT m.workshop FROM vestrel.workshop_member m
                             WHERE m.role_name = current_user));
  CREATE POLICY auditor_reads ON vestrel.calibration_record FOR SELECT TO vestrel_auditor
    USING (true);

  -- A station reads only its own membership, which its policies read through.
  ALTER TABLE vestrel.workshop_member ENABLE ROW LEVEL SECURITY;
  CREATE POLICY station_own ON vestrel.workshop_member FOR SELECT TO vestrel_station
    USING (role_name = current_user);
  CREATE POLICY auditor_reads ON vestrel.workshop_member FOR SELECT TO vestrel_auditor
    USING (true);

  INSERT INTO vestrel.vestrel_schema (step) VALUES (1);
END
$step$;

-- Step 2: what the stations' records came to carry: where and by whom, as the workshop's
-- settings said when the record was written; the verdict against the limits in force; the
-- record's place in its journal's chain. Nullable, as a record written before them has none.
-- Named apart where the table already has a column of that name for another thing: `station`
-- is the journal's identity, `digest` the one the record was sent under.
DO $step$
BEGIN
  IF EXISTS (SELECT FROM vestrel.vestrel_schema WHERE step = 2) THEN
    RETURN;
  END IF;

  ALTER TABLE vestrel.calibration_record
    ADD COLUMN station_name          text,
    ADD COLUMN workshop_name         text,
    ADD COLUMN workshop_address      text,
    ADD COLUMN workshop_document     text,
    ADD COLUMN workshop_responsible  text,
    ADD COLUMN verdict               text,
    ADD COLUMN verdict_checks        text,
    ADD COLUMN limits_profile        text,
    ADD COLUMN limits_digest         text,
    ADD COLUMN chain_previous_digest text,
    ADD COLUMN chain_digest          text;

  INSERT INTO vestrel.vestrel_schema (step) VALUES (2);
END
$step$;

-- What each role may do, said again at every init: add and read for the stations, read for the
-- auditors, and no UPDATE, DELETE or TRUNCATE for anyone but the owner.
REVOKE ALL ON SCHEMA vestrel FROM PUBLIC;
GRANT USAGE ON SCHEMA vestrel TO vestrel_station, vestrel_auditor;
REVOKE ALL ON ALL TABLES IN SCHEMA vestrel FROM PUBLIC, vestrel_station, vestrel_auditor;
GRANT SELECT, INSERT ON vestrel.calibration_record TO vestrel_station;
GRANT SELECT ON vestrel.calibration_record, vestrel.workshop_member, vestrel.vestrel_schema
  TO vestrel_station, vestrel_auditor;

COMMIT;
