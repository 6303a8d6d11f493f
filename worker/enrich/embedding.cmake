# worker_embedding: the sentence-embedding engine and the caption embedding
