# test_support_db: host schema fixtures
